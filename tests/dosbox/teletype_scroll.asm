; Teletype wrapping at column 80 and scrolling at the bottom.
org 0x100
%include "lib.inc"
main:
    mov ax, 0xB800
    mov es, ax
    mov byte [es:24*160+1], 0x5F    ; a coloured cell that scrolls up
    mov cx, 30
    xor si, si
.line:
    mov ax, si
    call print_hex
    print text
    inc si
    loop .line
    mov cx, 170                     ; a line that wraps twice
.long:
    mov ax, 0x0E00 + '#'
    int 0x10
    loop .long
    mov ax, 0x4C00
    int 0x21
text: db 'line of text', 13, 10, '$'
