// Links the icon resource file (made at build time by make_icons and rcc --binary) into the program as it
// stands. As a C++ array of its 7 MB the compiler would take half a minute over it; assembled in
// place it takes none, and it is registered like any compiled-in resource: Q_INIT_RESOURCE(icons).
#include <QResource>

// The path is the build tree's, given by the build; it names a file the build itself wrote.
__asm__(".section .rodata.quenz_icon_resources,\"a\",@progbits\n"
        ".balign 16\n"
        ".globl quenz_icon_resources\n"
        "quenz_icon_resources:\n"
        ".incbin \"" QUENZ_ICONS_RCC "\"\n"
        ".byte 0\n"
        ".previous\n");

extern "C" const unsigned char quenz_icon_resources[];

// The name Q_INIT_RESOURCE(icons) calls.
int qInitResources_icons() {
  static const bool registered = QResource::registerResource(quenz_icon_resources);
  return registered ? 1 : 0;
}
