// The bootloader's answer to the identification request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fwsim {

// "BOOTLOADER", five filler characters, the model name padded to ten characters
// (bytes 15..24), "\r\n". The banner's 'B' is the block's last 'B' unless
// withStrayB puts one after it, which hides the banner from the host.
std::string bannerBlock(std::string_view model, bool withStrayB);

// Bytes that look close to a banner but hold none.
std::string garbageBlock();

// Where a split banner is cut: inside "BOOTLOADER".
constexpr std::size_t kBannerCut = 4;
// "BOOTLOADER": what the host must find in one delivery. The model name after it may come
// in later ones.
constexpr std::size_t kBannerTextSize = 10;

} // namespace fwsim
