// SCREEN.COM: writes the 80x25 colour text screen as it stands (video memory at
// B800:0000, a glyph byte and an attribute byte for each cell) to SCREEN.BIN in the
// current directory, so a test can read what a run left on the screen.
	.code16
	.section .text
	.globl _start
_start:
	cld
	pushw %ds
	movw $0xB800, %ax
	movw %ax, %ds
	xorw %si, %si
	movw $cells, %di
	movw $2000, %cx
	rep movsw
	popw %ds
	movb $0x3C, %ah            // create SCREEN.BIN
	xorw %cx, %cx
	movw $name, %dx
	int $0x21
	jc fail
	movw %ax, %bx
	movb $0x40, %ah            // write the 4000 bytes
	movw $4000, %cx
	movw $cells, %dx
	int $0x21
	jc fail
	movb $0x3E, %ah
	int $0x21
	movw $0x4C00, %ax
	int $0x21
fail:
	movw $0x4C01, %ax
	int $0x21
name:
	.asciz "SCREEN.BIN"
	.balign 2
cells:
