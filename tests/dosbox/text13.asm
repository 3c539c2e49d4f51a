; Text in mode 0x13 in the VGA BIOS's 8 x 8 font: all 256 characters written by int 0x10
; AH=9, each in the colour of its code made odd (bit 7 included), partly over a coloured band;
; the teletype with its controls; a string of service 0x13.
org 0x100
%include "lib.inc"
main:
    mov ax, 0x13
    int 0x10
    mov ax, 0xA000               ; a band under rows 8..9 of cells, so that the glyphs'
    mov es, ax                   ; background shows
    mov di, 64*320
    mov cx, 16*320
    mov al, 0x2C
    rep stosb
    xor si, si                   ; every character, 32 a row from row 1, column 4
.char:
    mov ax, si
    mov cl, 5
    shr ax, cl
    inc ax
    mov dh, al
    mov ax, si
    and al, 31
    add al, 4
    mov dl, al
    mov ah, 2
    xor bh, bh
    int 0x10
    mov ax, si
    mov ah, 9
    mov bx, si
    or bl, 1
    mov cx, 1
    int 0x10
    inc si
    cmp si, 256
    jne .char
    mov ah, 2                    ; the teletype from row 10: controls, then a wrap at 40
    xor bh, bh
    mov dx, 0x0A00
    int 0x10
    mov si, tty
.tty:
    lodsb
    or al, al
    jz .string
    mov ah, 0x0E
    mov bl, 0x0B
    int 0x10
    jmp .tty
.string:
    mov ax, 0x1301
    mov bx, 0x000E
    mov cx, tty_end - tty - 1
    mov dx, 0x1400
    push ds
    pop es
    mov bp, tty
    int 0x10
    mov ax, 0x4C00
    int 0x21
tty: db 'Score: 01234 Lives: 3', 13, 10, 'Tab', 9, 'bell', 7, 'back', 8, 'X'
    db ' The quick brown fox jumps over the lazy dog.', 0
tty_end:
