; The cursor past the screen's edges: the BIOS keeps any row and column it is given, the
; teletype writes there (into the memory beyond the cell) and wraps only at the last column
; exactly, and the column wraps at 256. Each cursor is printed after it is read back.
org 0x100
%include "lib.inc"
main:
    mov ah, 2                    ; row 3, column 200: kept as it is
    mov bh, 0
    mov dx, 0x03C8
    int 0x10
    call show_cursor
    mov ax, 0x0E41               ; 'A' at row 3, column 200: the cell of row 5, column 40
    mov bx, 0x07
    int 0x10
    call show_cursor
    mov ah, 2                    ; column 255: the next character wraps the column to 0
    mov dx, 0x06FF
    int 0x10
    mov ax, 0x0E42
    int 0x10
    call show_cursor
    mov ah, 2                    ; row 30: below the screen, a line feed does not scroll
    mov dx, 0x1E05
    int 0x10
    mov ax, 0x0E0A
    int 0x10
    mov ax, 0x0E43
    int 0x10
    call show_cursor
    mov ah, 2                    ; column 90: a tab goes on to the next multiple of 8
    mov dx, 0x085A
    int 0x10
    mov ax, 0x0E09
    int 0x10
    call show_cursor
    mov ah, 2                    ; back to column 0 of row 9 for the next line of output
    mov dx, 0x0900
    int 0x10
    mov ah, 2                    ; DOS prints through the same teletype, AL = the character
    mov dl, '*'
    int 0x21
    call print_hex
    mov ax, 0x4C00
    int 0x21

show_cursor:                     ; the cursor as DH DL in hex, at row 12 and on
    mov ah, 3
    mov bh, 0
    int 0x10
    push dx
    mov ah, 2
    mov dh, [line]
    mov dl, 0
    int 0x10
    inc byte [line]
    pop ax
    call print_hex
    mov dx, ax                   ; the cursor as it was
    mov ah, 2
    int 0x10
    ret
line: db 12
