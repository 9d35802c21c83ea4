#pragma once
// Identifiers shared by the program's resource script and its code.

// The program's icon group: the first one, which Explorer shows for the .exe.
#define IDI_MAILSENDER 1
