; The registers DOS starts a .COM with: AX, BX, CX, SI, DI, BP and SP as they are, DX less
; DS (DX holds the program's segment, which differs between the machines).
org 0x100
%include "lib.inc"
main:
    mov [start_sp], sp
    push dx
    push bp
    push di
    push si
    push cx
    push bx
    call print_hex               ; AX
    mov cx, 5
.next:
    pop ax
    call print_hex               ; BX, CX, SI, DI and BP
    loop .next
    mov ax, [start_sp]
    call print_hex
    pop ax
    mov bx, ds
    sub ax, bx
    call print_hex               ; DX - DS
    mov ax, 0x4C00
    int 0x21
start_sp: dw 0
