// Start of VORDALE.EXE: DOS has loaded the code segment (CS) and set SS:SP at the top
// of the data segment, which lies right after the code (the header in vordale.ld says
// so). DS and ES still name the PSP. Everything after this runs with DS = ES = SS, in
// real mode, as the 32-bit code gcc -m16 makes, with 16-bit segments.
	.code16gcc
	.section .text.start,"ax"
	.globl _start
_start:
	cld
	movw %ds, %dx                  // the PSP
	movw %ss, %ax                  // the data segment
	movw %ax, %es
	movw %ax, %cs:dos_data_segment
	// Zero the bss. In this mode string instructions use ESI, EDI and ECX whole.
	movl $__bss_start, %edi
	movl $__bss_end, %ecx
	subl %edi, %ecx
	xorb %bl, %bl
	xchgb %al, %bl
	rep stosb
	xchgb %al, %bl
	// The command tail (PSP:80h, a length byte and the text) into our own data.
	movl $0x80, %esi
	movl $dos_command_tail, %edi
	movl $128, %ecx
	rep movsb
	movw %ax, %ds
	movw %dx, dos_psp_segment
	movl $__stack_top, %esp
	xorl %ebp, %ebp
	calll dos_start
	movb $0x4c, %ah
	int $0x21

	// Where interrupt handlers find the data segment: only CS is known to them.
	.section .text.start,"ax"
	.globl dos_data_segment
dos_data_segment:
	.word 0

// Ctrl-C and Ctrl-Break (int 23h): the first asks the run to stop at the next record,
// and DOS goes on with the call it was in; the second ends the program at once with
// the status of an interrupted run.
	.globl dos_ctrl_c_handler
dos_ctrl_c_handler:
	pushw %ds
	pushw %ax
	movw %cs:dos_data_segment, %ax
	movw %ax, %ds
	cmpb $0, dos_ctrl_c_count
	jne 1f
	movb $1, dos_ctrl_c_count
	popw %ax
	popw %ds
	iretw
1:	movw $0x4c06, %ax
	int $0x21

// Critical errors (int 24h: a drive not ready, a write-protected disk): the call
// fails with its error code instead of asking Abort, Retry, Fail on the screen.
	.globl dos_critical_error_handler
dos_critical_error_handler:
	movb $3, %al
	iretw

// uint16_t dos_exec(uint16_t path, uint16_t parameters), in EAX and EDX: runs a
// program (int 21h, AX=4B00h) with DS:DX the path and ES:BX the parameter block.
// DOS may leave no register but CS:IP as it was, so the stack and the segments are
// kept in the code segment across the call. Gives 0, or DOS's error code.
	.section .text.dos_exec,"ax"
	.globl dos_exec
dos_exec:
	pushl %ebp
	pushl %ebx
	pushl %esi
	pushl %edi
	pushw %ds
	pushw %es
	movw %ss, %cs:exec_ss
	movl %esp, %cs:exec_esp
	movw %ds, %cx
	movw %cx, %es
	movl %edx, %ebx
	movl %eax, %edx
	movw $0x4B00, %ax
	int $0x21
	cli
	movw %cs:exec_ss, %ss
	movl %cs:exec_esp, %esp
	sti
	popw %es
	popw %ds
	jc 1f
	xorl %eax, %eax
	jmp 2f
1:	movzwl %ax, %eax
2:	cld
	popl %edi
	popl %esi
	popl %ebx
	popl %ebp
	retl
exec_ss:
	.word 0
exec_esp:
	.long 0
