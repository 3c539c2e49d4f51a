// The statement compiler.
#pragma once

// Compiles one statement at the current token and leaves the token after it.
void assignment();
// Forgets what earlier compilations left in the statement compiler's state.
void stmt_reset();
