// The QWL screen-script dialect.
#pragma once

// The statement "QWL" "{" commands "}", entered with "QWL" as the current token.
void stmt_qwl();
// The commands up to the closing "}" (also the body of a DO repetition).
void quietwinterlamp();
void dialect_reset();
