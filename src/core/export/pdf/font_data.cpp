// The carried font files and their licence, as bytes inside the program.
#include <cstddef>

#define ZAZUV_INCBIN(sym, file)                                   \
  __asm__(".section .rodata\n"                                    \
          ".global " #sym "\n"                                    \
          ".type " #sym ", @object\n"                             \
          ".balign 16\n" #sym ":\n"                               \
          ".incbin \"" file "\"\n"                                \
          ".global " #sym "_end\n" #sym "_end:\n"                 \
          ".byte 0\n"                                             \
          ".previous\n")

ZAZUV_INCBIN(zazuv_font_regular, ZAZUV_FONT_DIR "/LibertinusSerif-Regular.otf");
ZAZUV_INCBIN(zazuv_font_italic, ZAZUV_FONT_DIR "/LibertinusSerif-Italic.otf");
ZAZUV_INCBIN(zazuv_font_bold, ZAZUV_FONT_DIR "/LibertinusSerif-Bold.otf");
ZAZUV_INCBIN(zazuv_font_bold_italic, ZAZUV_FONT_DIR "/LibertinusSerif-BoldItalic.otf");
ZAZUV_INCBIN(zazuv_font_licence, ZAZUV_FONT_LICENCE);
