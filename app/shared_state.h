// Process-wide state through which the dialog's handlers, the reply handler and the
// download worker exchange what they know. Every integer that two threads share is an
// atomic of its stated width; the texts are read and written only under g_textLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/afx/afxwin.h"

// Operator's selection.
extern std::atomic<std::int32_t> g_useFirmware;
extern std::atomic<std::int32_t> g_useVoice;
extern std::atomic<std::int32_t> g_useDatabase;
extern std::atomic<std::int32_t> g_useRadar;
extern std::atomic<std::int32_t> g_useWifi;
extern CString g_fwPath, g_voicePath, g_dbPath, g_radarPath, g_wifiPath;
extern CString g_fwName, g_voiceName, g_dbName, g_radarName, g_wifiName;

// Link to the device.
extern std::atomic<std::uint8_t> g_linkState;
extern std::atomic<std::int32_t> g_bootloaderSeen;
constexpr int MODEL_NAME_LENGTH = 10;
extern WCHAR g_modelName[MODEL_NAME_LENGTH]; // not terminated when all ten are used
extern std::atomic<std::uint16_t> g_tickCount;
extern std::atomic<std::int32_t> g_hostIs64Bit;

// Bytes from the device. The reply handler fills g_rxText before it raises
// g_rxArrived and g_rxCount (release); the worker reads them with acquire.
// g_rxLock makes a delivery (read out of the port object, stored, counted, flagged) and a
// Purge (port object emptied, count and flag reset) one step each, so that a Purge never
// falls inside a delivery and bytes it discarded are never counted. Taken before the port
// object's buffer lock; never held across a wait.
constexpr int RX_TEXT_SIZE = 20000;
extern std::atomic<char> g_rxText[RX_TEXT_SIZE];
extern std::atomic<std::int32_t> g_rxCount;
extern std::atomic<std::int32_t> g_rxArrived;
extern std::mutex g_rxLock;
// The reply bytes received since the last Purge: every delivery but a keep-alive banner
// that landed late. Their first bytes are gathered across deliveries in g_rxHead, so that
// a geometry reply split over two deliveries is still read whole; g_rxReplyBytes counts
// them, so that the worker takes a one-byte reply only when nothing else came with it.
constexpr int RX_HEAD_SIZE = 16;
extern std::atomic<char> g_rxHead[RX_HEAD_SIZE];
extern std::atomic<std::int32_t> g_rxReplyBytes;

// Download run.
extern std::atomic<std::int32_t> g_downloading;
extern std::atomic<std::int32_t> g_progressPos;
extern CString g_statusText;

// Guards g_statusText, the ten selection texts and the dialog's banner model (which the
// worker reads). Never held across a wait, and no other lock is taken while it is held.
extern std::mutex g_textLock;

static_assert(sizeof(std::atomic<char>) == 1 && std::atomic<char>::is_always_lock_free);
