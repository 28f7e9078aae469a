// hxprot: the BBS's protocol driver; see hxprot.h for the command tail.
#include "tools/hxprot/hxprot.h"

int main(int argc, char **argv) { return satchel::hxprot::hxprot_main(argc, argv); }
