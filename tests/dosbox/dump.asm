; Runs after the program under test and writes what it left into DUMP.BIN: the text screen
; (4000 bytes), the cursor (DX of int 0x10 AH=3), the mode (AL of AH=0x0F), the frame buffer
; (64000 bytes), the DAC (768 bytes) and the border colour.
org 0x100
    mov ah, 3
    mov bh, 0
    int 0x10
    mov [cursor], dx
    mov ah, 0x0F
    int 0x10
    and al, 0x7F                ; without the flag of a mode set that kept the memory
    mov [mode], al
    mov ax, 0x1017
    xor bx, bx
    mov cx, 256
    mov dx, dac
    push ds
    pop es
    int 0x10
    mov ax, 0x1008
    int 0x10
    mov [border], bh
    mov ah, 0x3C
    xor cx, cx
    mov dx, name
    int 0x21
    mov bx, ax
    push ds
    mov ax, 0xB800
    mov ds, ax
    xor dx, dx
    mov cx, 4000
    mov ah, 0x40
    int 0x21
    pop ds
    mov ah, 0x40
    mov cx, 3
    mov dx, cursor
    int 0x21
    push ds
    mov ax, 0xA000
    mov ds, ax
    xor dx, dx
    mov cx, 64000
    mov ah, 0x40
    int 0x21
    pop ds
    mov ah, 0x40
    mov cx, 769
    mov dx, dac
    int 0x21
    mov ah, 0x3E
    int 0x21
    mov ax, 0x4C00
    int 0x21
name: db 'DUMP.BIN', 0
cursor: dw 0
mode: db 0
dac: times 768 db 0
border: db 0
