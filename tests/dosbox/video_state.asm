; What a mode set does to the rest of the video state: the border goes back to 0, mode 3
; keeps the DAC entries above 63, and AH=0x0F reports bit 7 of a mode set that kept the
; memory. DAC blocks wrap from entry 255 to 0.
org 0x100
%include "lib.inc"
main:
    mov ax, 0x1001               ; border 5, then a mode set
    mov bh, 5
    int 0x10
    mov ax, 0x1010               ; DAC 100 := 1, 2, 3
    mov bx, 100
    mov dh, 1
    mov cx, 0x0203
    int 0x10
    mov ax, 0x0083               ; mode 3, memory kept
    int 0x10
    mov ax, 0x1008
    int 0x10
    mov al, bh
    xor ah, ah
    call print_hex               ; the border
    mov ah, 0x0F
    int 0x10
    call print_hex               ; 80 columns, mode 0x83
    mov ax, 0x1015
    mov bx, 100
    int 0x10
    mov al, dh
    xor ah, ah
    call print_hex               ; red of DAC 100
    mov ax, cx
    call print_hex               ; green and blue
    mov ax, 0x1012               ; entries 255, 0 and 1 from the table
    mov bx, 255
    mov cx, 3
    mov dx, table
    push ds
    pop es
    int 0x10
    mov ax, 0x1017               ; and read back from 255 on
    mov bx, 255
    mov cx, 3
    mov dx, back
    int 0x10
    mov si, back
    mov cx, 9
.byte:
    lodsb
    xor ah, ah
    call print_hex
    loop .byte
    mov ax, 0x4C00
    int 0x21
table: db 10, 11, 12, 20, 21, 22, 30, 31, 32
back: times 9 db 0
