#include "context/app_icon.h"

namespace corvanta::context {
namespace {

// Generated from ui/src/assets/128x128@2x.png at build time.
constexpr unsigned char kAppIconPng[] = {
#include "context/app_icon_png.inc"
};

}  // namespace

std::span<const unsigned char> app_icon_png() { return kAppIconPng; }

}  // namespace corvanta::context
