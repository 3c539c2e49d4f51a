; Console input after an extended key: function 6 (and 7, 8) returns its 0 and keeps the
; scan code for the next read, which a line read (function 0x0A, or handle 0) takes as its
; first character. A line read keeps in its buffer, after the CR, what a backspace took
; back. Keys: Up, Enter, F1, Enter, a, b, c, Backspace, Backspace, Enter.
org 0x100
%include "lib.inc"
main:
    mov ah, 6                    ; the 0 of Up
    mov dl, 0xFF
    int 0x21
    xor ah, ah
    call print_hex
    mov ah, 0x0A                 ; its scan code, then Enter: "H"
    mov dx, line
    int 0x21
    mov ax, [line + 1]
    call print_hex
    mov ah, 7                    ; the 0 of F1
    int 0x21
    xor ah, ah
    call print_hex
    mov ah, 0x3F                 ; its scan code, then Enter: ";", CR, LF
    xor bx, bx
    mov cx, 10
    mov dx, buf
    int 0x21
    call print_hex
    mov ax, [buf]
    call print_hex
    mov ax, [buf + 2]
    call print_hex
    mov ah, 0x0A                 ; "abc", two backspaces: "a", CR, then the "c"
    mov dx, line2
    int 0x21
    mov ax, [line2 + 1]
    call print_hex
    mov ax, [line2 + 3]
    call print_hex
    mov ax, 0x4C00
    int 0x21
line: db 10, 0
    times 10 db 0
buf: times 10 db 0
line2: db 10, 0
    times 10 db 0
