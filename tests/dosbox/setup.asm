; Runs before the program under test: a clear text screen with the cursor at the top left.
org 0x100
    mov ax, 3
    int 0x10
    mov ax, 0x4C00
    int 0x21
