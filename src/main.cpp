// The process entry.
#include "shell/launcher.h"

int main() { return qiva::shell::main(); }
