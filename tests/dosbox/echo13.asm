; The console's echo in mode 0x13: function 1 and a read of handle 0 echo in colour 7, with a
; backspace taken back; function 0x0A echoes as output is written, in colour 15.
org 0x100
%include "lib.inc"
main:
    mov ax, 0x13
    int 0x10
    mov ah, 1
    int 0x21
    mov ah, 0x3F
    xor bx, bx
    mov cx, 10
    mov dx, buf
    int 0x21
    mov byte [buf], 3
    mov ah, 0x0A
    mov dx, buf
    int 0x21
    mov ax, 0x4C00
    int 0x21
buf: times 20 db 0
