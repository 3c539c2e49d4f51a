; DOS console output and teletype control characters over coloured cells.
org 0x100
%include "lib.inc"
main:
    mov ax, 0xB800
    mov es, ax
    mov byte [es:1], 0x1E
    mov byte [es:3], 0x2F
    mov byte [es:160+1], 0x4E
    print hello
    mov ah, 2
    mov dl, 'x'
    int 0x21
    mov ah, 0x40
    mov bx, 1
    mov cx, 7
    mov dx, via_handle
    int 0x21
    mov ah, 0x40
    mov bx, 2
    mov cx, 5
    mov dx, via_handle
    int 0x21
    mov ax, 0x0E41
    mov bl, 0x0C
    int 0x10
    mov al, 8
    int 0x10
    mov al, 'B'
    int 0x10
    mov al, 9
    int 0x10
    mov al, 'T'
    int 0x10
    mov al, 13
    int 0x10
    mov al, 'r'
    int 0x10
    mov al, 10
    int 0x10
    mov al, 7
    int 0x10
    mov al, '!'
    int 0x10
    mov ax, 0x4C00
    int 0x21
hello: db 'Hello, DOS', 13, 10, 'second line', 13, 10, '$'
via_handle: db 'handle', 13, 10
