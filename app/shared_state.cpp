#include "app/shared_state.h"

std::atomic<std::int32_t> g_useFirmware{0};
std::atomic<std::int32_t> g_useVoice{0};
std::atomic<std::int32_t> g_useDatabase{0};
std::atomic<std::int32_t> g_useRadar{0};
std::atomic<std::int32_t> g_useWifi{0};
CString g_fwPath, g_voicePath, g_dbPath, g_radarPath, g_wifiPath;
CString g_fwName, g_voiceName, g_dbName, g_radarName, g_wifiName;

std::atomic<std::uint8_t> g_linkState{0};
std::atomic<std::int32_t> g_bootloaderSeen{0};
WCHAR g_modelName[MODEL_NAME_LENGTH] = {};
std::atomic<std::uint16_t> g_tickCount{0};
std::atomic<std::int32_t> g_hostIs64Bit{0};

std::atomic<char> g_rxText[RX_TEXT_SIZE] = {};
std::atomic<std::int32_t> g_rxCount{0};
std::atomic<std::int32_t> g_rxArrived{0};
std::mutex g_rxLock;
std::atomic<char> g_rxHead[RX_HEAD_SIZE] = {};
std::atomic<std::int32_t> g_rxReplyBytes{0};

std::atomic<std::int32_t> g_downloading{0};
std::atomic<std::int32_t> g_progressPos{0};
CString g_statusText;

std::mutex g_textLock;
