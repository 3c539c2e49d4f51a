; Characters written by int 0x10 AH=9 and AH=0x0A (the cursor stays; rows past the screen
; reach the next pages), strings by AH=0x13 in its four modes, on pages 0 and 1, and the
; cursors of both pages. Page 1 is copied onto rows 20..24 of page 0 at the end.
org 0x100
%include "lib.inc"
main:
    mov ah, 2
    mov bh, 0
    mov dx, 0x0146
    int 0x10
    mov ax, 0x0941               ; 20 'A' in 0x1E from row 1, column 70: on into row 2
    mov bx, 0x001E
    mov cx, 20
    int 0x10
    mov ax, 0x0A42               ; 5 'B' over them, the attributes stay
    mov cx, 5
    int 0x10
    mov ah, 2
    mov dx, 0x1840
    int 0x10
    mov ax, 0x0943               ; row 24, column 64: 100 'C', 84 of them on page 1
    mov bx, 0x002F
    mov cx, 100
    int 0x10
    mov ax, 0x1300               ; mode 0: characters, the cursor stays
    mov bx, 0x004E
    mov cx, 7
    mov dx, 0x0400
    mov bp, text
    int 0x10
    mov ax, 0x1301               ; mode 1: characters, the cursor moves; CR LF and a tab
    mov cx, 14
    mov dx, 0x054C
    int 0x10
    mov ax, 0x1302               ; mode 2: character and attribute pairs
    mov cx, 4
    mov dx, 0x0700
    mov bp, pairs
    int 0x10
    mov ax, 0x1303               ; mode 3 on page 1, from its cursor on (row 255)
    mov bx, 0x0100
    mov cx, 4
    mov dx, 0xFF00
    int 0x10
    mov ah, 2                    ; page 1's cursor
    mov bh, 1
    mov dx, 0x0203
    int 0x10
    mov ax, 0x0944               ; 'D' on page 1 at its cursor
    mov bx, 0x0171
    mov cx, 3
    int 0x10
    mov ax, 0x1303
    mov bx, 0x0100
    mov cx, 4
    mov dx, 0xFF00
    mov bp, pairs
    int 0x10
    mov ah, 3                    ; both cursors
    mov bh, 1
    int 0x10
    mov ax, dx
    call print_hex
    mov ah, 3
    mov bh, 0
    int 0x10
    mov ax, dx
    call print_hex
    push ds                      ; page 1, rows 0..4, onto page 0, rows 20..24
    mov ax, 0xB800
    mov ds, ax
    mov es, ax
    mov si, 0x1000
    mov di, 20 * 160
    mov cx, 5 * 80
    rep movsw
    pop ds
    mov ax, 0x4C00
    int 0x21
text: db 'abcdefg', 13, 10, 9, 'tab', 8, 'x', 7
pairs: db 'P', 0x1F, 'Q', 0x2E, 10, 0x4F, 'R', 0x70
