#pragma once

// Places the file at PATH (a string literal) in the program's read-only data, between the
// symbols NAME_begin and NAME_end, so that the executable alone is the whole program.
#define TAVRIN_EMBED_FILE(NAME, PATH)                                                        \
    asm(".section .rodata." #NAME ",\"a\"\n"                                                 \
        ".balign 64\n"                                                                       \
        ".globl " #NAME "_begin\n"                                                           \
        ".hidden " #NAME "_begin\n" #NAME "_begin:\n"                                        \
        ".incbin \"" PATH "\"\n"                                                             \
        ".globl " #NAME "_end\n"                                                             \
        ".hidden " #NAME "_end\n" #NAME "_end:\n"                                            \
        ".previous\n");                                                                      \
    extern "C" const unsigned char NAME##_begin[];                                           \
    extern "C" const unsigned char NAME##_end[]
