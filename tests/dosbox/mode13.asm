; Mode 0x13: pixels, DAC writes and reads, the border, and scrolling the frame buffer.
org 0x100
%include "lib.inc"
main:
    mov ax, 0x13
    int 0x10
    mov ax, 0xA000
    mov es, ax
    xor di, di
    xor bx, bx
.row:                            ; a band of all 256 colours, 10 rows deep
    mov cx, 320
    xor al, al
.pixel:
    stosb
    inc al
    loop .pixel
    inc bx
    cmp bx, 10
    jne .row
    mov ax, 0x1010               ; DAC 5 := 10, 20, 30
    mov bx, 5
    mov dh, 10
    mov ch, 20
    mov cl, 30
    int 0x10
    mov ax, 0x1010               ; DAC 255 := 63, 0, 63 with the high bits set
    mov bx, 255
    mov dh, 0xFF
    mov ch, 0xC0
    mov cl, 0x7F
    int 0x10
    mov ax, 0x1015               ; read DAC 5 and paint its components as pixels
    mov bl, 5
    int 0x10
    mov [es:100*320], dh
    mov [es:100*320+1], ch
    mov [es:100*320+2], cl
    mov ax, 0x1001
    mov bh, 4
    int 0x10
    mov ax, 0x0602               ; scroll rows 0..5 (8 pixels each), columns 2..10 up by 2
    mov bh, 7
    mov cx, 0x0002
    mov dx, 0x050A
    int 0x10
    mov ax, 0xA000
    mov es, ax
    mov byte [es:199*320+319], 14
    mov ax, 0x4C00
    int 0x21
