// Fuzz target: whatever the device (or a broken cable, or another device on the port)
// sends, as a sequence of deliveries through the real dialog's reply handler, in every
// link state.
//
// An input is a list of records:
//   byte 0  what surrounds the delivery: bits 0-1 the link state (0 to 3), bit 2 a
//           download runs, bit 3 the model name was emptied (a teardown), bit 4 a
//           Purge comes first, bit 5 the notice finds no port object, bit 6 the database,
//           radar and WiFi rows are ticked
//   byte 1-2  the delivery's length, little-endian, modulo one more than the receive
//           thread's largest read (50000 bytes, beyond the 20000 of one notice)
//   then the delivery's bytes; when the input ends first they repeat from the record's
//           first byte (zeros when it has none)
//
// Checks after every notice: the handler stays inside its buffers (ASan); the received
// text is the oldest held bytes from index 0, zero after them, and no byte is lost; a
// notice that takes nothing changes neither the text nor the arrival flag;
// DOWNLOAD becomes enabled exactly when the banner rule holds; a block with the banner
// begins the banner's answer; the model is taken only once the answer holds its place
// (positions 15 to 20, the rest of a cut banner included), and the model name is then
// "PX41DN" or begins with it; the three model-dependent check boxes are enabled only by
// an answer carrying "PX41DN" there, and an answer with another name there unticks their
// rows (box, member, flag, path field and button) while nothing else does.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "app/fwloaddlg.h"
#include "app/shared_state.h"
#include "comm/mycomm.h"
#include "comm/port_messages.h"
#include "device/reply_handoff.h"
#include "fuzz_check.h"
#include "platform/afx/automation_test.h"

namespace {

constexpr int BOX_IDS[] = {IDC_CHECK_DATABASE, IDC_CHECK_RADAR, IDC_CHECK_WIFI};
// Each model-dependent row: its box, path field and "..." button.
constexpr int ROW_IDS[][3] = {{IDC_CHECK_DATABASE, IDC_DATABASE_PATH, IDC_BROWSE_DATABASE},
                              {IDC_CHECK_RADAR, IDC_RADAR_PATH, IDC_BROWSE_RADAR},
                              {IDC_CHECK_WIFI, IDC_WIFI_PATH, IDC_BROWSE_WIFI}};
std::atomic<std::int32_t>* const ROW_FLAGS[] = {&g_useDatabase, &g_useRadar, &g_useWifi};
constexpr std::size_t NOTICE_LIMIT = RX_TEXT_SIZE - 1;

CfwloadDlg* g_dlg = nullptr;
CMycomm* g_port = nullptr;
// What the port object holds, oldest first, as this target delivered it.
std::deque<char> g_held;

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool done() const { return at >= size; }
    std::uint8_t byte() { return done() ? 0 : data[at++]; }
};

std::vector<char> NextDelivery(Reader& in) {
    std::size_t length = in.byte();
    length |= static_cast<std::size_t>(in.byte()) << 8;
    length %= RX_CHUNK_SIZE + 1;
    std::vector<char> bytes;
    bytes.reserve(length);
    const std::size_t given = std::min(length, in.size - std::min(in.at, in.size));
    bytes.insert(bytes.end(), in.data + in.at, in.data + in.at + given);
    in.at += given;
    for (std::size_t i = given; i < length; ++i) {
        bytes.push_back(given == 0 ? 0 : bytes[i % given]);
    }
    return bytes;
}

// As the receive thread does: append what fits, then notify with the count held.
void Deliver(const std::vector<char>& bytes, bool withPort) {
    int held = 0;
    {
        std::lock_guard guard(g_port->m_rxLock);
        const int appended =
            std::min(static_cast<int>(bytes.size()), RX_BUFFER_SIZE - g_port->m_rxLength);
        std::copy_n(bytes.begin(), appended, g_port->m_rxBuffer + g_port->m_rxLength);
        g_port->m_rxLength += appended;
        held = g_port->m_rxLength;
        g_held.insert(g_held.end(), bytes.begin(), bytes.begin() + appended);
    }
    g_dlg->m_pComm = withPort ? g_port : nullptr;
    ::SendMessageW(g_dlg->GetSafeHwnd(), WM_PORT_DATA, static_cast<WPARAM>(held),
                   reinterpret_cast<LPARAM>(g_port));
    g_dlg->m_pComm = g_port;
}

bool Enabled(int id) {
    return automation::ControlEnabled(*g_dlg, id);
}

// As the check handlers leave the three rows when the operator ticks or unticks them.
void SetModelRowsTicked(bool ticked) {
    for (int row = 0; row < 3; ++row) {
        static_cast<CButton*>(g_dlg->GetDlgItem(ROW_IDS[row][0]))
            ->SetCheck(ticked ? BST_CHECKED : BST_UNCHECKED);
        g_dlg->GetDlgItem(ROW_IDS[row][1])->EnableWindow(ticked);
        g_dlg->GetDlgItem(ROW_IDS[row][2])->EnableWindow(ticked);
        *ROW_FLAGS[row] = ticked ? 1 : 0;
    }
    g_dlg->m_chkDatabase = ticked ? 1 : 0;
    g_dlg->m_chkRadar = ticked;
    g_dlg->m_chkWifi = ticked;
}

void CheckModelRowsTicked(bool ticked, const char* after) {
    const int members[] = {g_dlg->m_chkDatabase, int{g_dlg->m_chkRadar}, int{g_dlg->m_chkWifi}};
    for (int row = 0; row < 3; ++row) {
        const bool boxTicked = automation::CheckState(*g_dlg, ROW_IDS[row][0]) == BST_CHECKED;
        FUZZ_CHECK(
            boxTicked == ticked && members[row] == int{ticked} && *ROW_FLAGS[row] == int{ticked} &&
                Enabled(ROW_IDS[row][1]) == ticked && Enabled(ROW_IDS[row][2]) == ticked,
            "row %d is not %s after %s (box %d, member %d, flag %d)", ROW_IDS[row][0],
            ticked ? "ticked" : "unticked", after, boxTicked, members[row], ROW_FLAGS[row]->load());
    }
}

bool TextAt(const std::vector<char>& block, std::size_t position, const char* text) {
    const std::size_t length = std::strlen(text);
    return position + length <= block.size() &&
           std::memcmp(block.data() + position, text, length) == 0;
}

bool BannerRuleHolds(const std::vector<char>& block) {
    const auto lastB = std::find(block.rbegin(), block.rend(), 'B');
    const std::size_t position = lastB == block.rend() ? 0 : block.rend() - lastB - 1;
    return TextAt(block, position, "BOOTLOADER");
}

// Bytes of the received text that any block so far may have touched, and a margin.
std::size_t g_rxTextUsed = 0;
constexpr std::size_t RX_TEXT_MARGIN = 16;

std::vector<char> RxText() {
    std::vector<char> text(std::min<std::size_t>(g_rxTextUsed + RX_TEXT_MARGIN, RX_TEXT_SIZE));
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = g_rxText[i].load();
    }
    return text;
}

// The notice took the oldest bytes the port object held, as many as the received text
// holds, and left the rest for the next notice. Returns the block it took.
std::vector<char> CheckBlockTaken() {
    const std::size_t taken = std::min(g_held.size(), NOTICE_LIMIT);
    std::vector<char> block(g_held.begin(), g_held.begin() + taken);
    g_held.erase(g_held.begin(), g_held.begin() + taken);
    g_rxTextUsed = std::max(g_rxTextUsed, taken);
    const std::vector<char> text = RxText();
    FUZZ_CHECK(std::equal(block.begin(), block.end(), text.begin()),
               "the received text is not the oldest %zu held bytes", taken);
    FUZZ_CHECK(std::all_of(text.begin() + taken, text.end(), [](char c) { return c == 0; }),
               "the received text is not zero after its %zu bytes", taken);
    FUZZ_CHECK(static_cast<std::size_t>(g_port->m_rxLength) == g_held.size(),
               "the port object holds %d bytes, %zu expected", g_port->m_rxLength, g_held.size());
    g_rxTextUsed = taken;
    return block;
}

void CheckNotice(Reader& in) {
    const std::uint8_t setting = in.byte();
    const std::uint8_t linkBefore = setting & 3;
    const bool downloading = (setting & 4) != 0;
    const bool withPort = (setting & 32) == 0;
    g_linkState = linkBefore;
    g_downloading = downloading ? 1 : 0;
    if (setting & 8) {
        std::fill(std::begin(g_modelName), std::end(g_modelName), 0);
    }
    if (setting & 16) {
        g_port->Purge();
        g_held.clear();
    }
    for (int id : {IDC_DOWNLOAD, BOX_IDS[0], BOX_IDS[1], BOX_IDS[2]}) {
        g_dlg->GetDlgItem(id)->EnableWindow(FALSE);
    }
    const bool rowsTicked = (setting & 64) != 0;
    SetModelRowsTicked(rowsTicked);
    std::array<WCHAR, MODEL_NAME_LENGTH> modelBefore;
    std::copy(std::begin(g_modelName), std::end(g_modelName), modelBefore.begin());
    const bool modelWasEmpty = modelBefore[0] == 0;
    const bool seenBefore = g_bootloaderSeen == 1;
    const std::vector<char> textBefore = RxText();
    const std::int32_t arrivedBefore = g_rxArrived;

    Deliver(NextDelivery(in), withPort);

    // Without a port object, or with nothing to take, there is no reply: the worker must
    // not see a flag raised over an empty text.
    if (!withPort || g_held.empty()) {
        FUZZ_CHECK(RxText() == textBefore && g_rxArrived == arrivedBefore && !Enabled(IDC_DOWNLOAD),
                   "a notice %s changed something",
                   withPort ? "that took nothing" : "without a port object");
        CheckModelRowsTicked(rowsTicked, "a notice that took nothing");
        return;
    }
    const std::vector<char> block = CheckBlockTaken();
    const bool banner = linkBefore == 1 && BannerRuleHolds(block);
    const bool recognised = banner && !downloading;
    FUZZ_CHECK(
        Enabled(IDC_DOWNLOAD) == recognised,
        "DOWNLOAD %s after a block of %zu bytes (link state %u, downloading %d, banner rule %d)",
        Enabled(IDC_DOWNLOAD) ? "enabled" : "disabled", block.size(), linkBefore, downloading,
        BannerRuleHolds(block));
    FUZZ_CHECK(g_linkState == linkBefore || (banner && g_linkState == 2), "link state %u became %u",
               linkBefore, g_linkState.load());

    const BannerAnswer answer = CurrentBannerAnswer();
    if (BannerRuleHolds(block)) {
        const std::size_t begun = std::min<std::size_t>(block.size(), BANNER_BLOCK_LENGTH);
        FUZZ_CHECK(static_cast<std::size_t>(answer.length) == begun &&
                       std::equal(block.begin(), block.begin() + begun, answer.bytes),
                   "a block with the banner did not begin the banner's answer");
    }
    const WCHAR* model = g_modelName;
    if (!modelWasEmpty) {
        FUZZ_CHECK(std::equal(modelBefore.begin(), modelBefore.end(), model),
                   "a model name already taken was changed");
    }
    // The model is read from the banner's answer, by a banner or by the rest of one, once
    // the answer holds its place.
    const bool told = (banner || seenBefore) && modelWasEmpty && answer.length >= MODEL_TOLD_LENGTH;
    const bool px41dn = told && std::equal(answer.bytes + 15, answer.bytes + 21, "PX41DN");
    FUZZ_CHECK((model[0] == 0) == (modelWasEmpty && !told),
               "the model name is %s after a notice that %s the model",
               model[0] == 0 ? "empty" : "set", told ? "told" : "did not tell");
    FUZZ_CHECK(model[0] == 0 || std::equal(model, model + 6, u"PX41DN"),
               "the model name taken does not begin with PX41DN");
    for (int id : BOX_IDS) {
        FUZZ_CHECK(Enabled(id) == px41dn, "check box %d %s after a notice that %s", id,
                   Enabled(id) ? "enabled" : "disabled",
                   px41dn ? "told a PX41DN" : "did not tell a PX41DN");
    }
    // A kind is never sent to a device whose own banner did not enable it.
    const bool refusesBoxes = told && !px41dn;
    CheckModelRowsTicked(rowsTicked && !refusesBoxes,
                         refusesBoxes ? "an answer of another model" : "this notice");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // No event loop runs, so timer 1 never scans; should one run, it finds no device.
    ::setenv("FWLOAD_SERIALCOMM", "/nonexistent/fwload-fuzz-serialcomm", 1);
    automation::EnsureApplication();
    // Both live until the process ends, like the dialog of the program.
    g_dlg = new CfwloadDlg();
    FUZZ_CHECK(g_dlg->Create(IDD_FWLOAD_DIALOG), "the dialog cannot be created");
    g_port = new CMycomm(_T("fuzz"), _T("115200"), _T("None"), _T("8 Bit"), _T("1 Bit"));
    g_dlg->m_pComm = g_port;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_port->Purge();
    g_held.clear();
    g_bootloaderSeen = 0;
    std::fill(std::begin(g_modelName), std::end(g_modelName), 0);
    Reader in{data, size};
    while (!in.done()) {
        CheckNotice(in);
    }
    // Hand the model's memory back, so that libFuzzer's leak check stays quiet unless
    // the handler itself keeps something.
    std::deque<char>().swap(g_held);
    return 0;
}
