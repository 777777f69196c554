#include "banner.h"

namespace fwsim {

std::string bannerBlock(std::string_view model, bool withStrayB) {
    std::string block = "BOOTLOADER";
    block += withStrayB ? " VB.1" : " V2.1";
    std::string name(model);
    name.resize(10, ' ');
    block += name;
    block += "\r\n";
    return block;
}

std::string garbageBlock() {
    // Lower case, a broken banner, bytes above 0x7F and a NUL: nothing the host
    // may take for "BOOTLOADER" at the block's last 'B'.
    using namespace std::string_literals;
    return "bootloader \xff\xfe BOOTLOADEr\x00 PX41DN\r\n"s;
}

} // namespace fwsim
