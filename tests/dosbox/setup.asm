; Runs before the program under test: a clear text screen with the cursor at the top left,
; DAC entries 64 to 255 black (setting mode 3 keeps them from the program before, as a
; fresh boot has them), and no keys waiting (a program before may have left some, or half
; of one in DOS).
org 0x100
    mov ax, 3
    int 0x10
    mov ax, 0x1012
    mov bx, 64
    mov cx, 192
    mov dx, black
    int 0x10
flush:                          ; through DOS, which may also hold the second half of a key
    mov ah, 6
    mov dl, 0xFF
    int 0x21
    jnz flush
    mov ax, 0x4C00
    int 0x21
black: times 192 * 3 db 0
