#include "host/probe/probe_system.h"

#include <winsock2.h>

#include <mfapi.h>
#include <objbase.h>
#include <windows.h>

namespace lumora::host {
namespace {

bool startWinsock() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return false;
    }
    if (data.wVersion != MAKEWORD(2, 2)) {
        WSACleanup();
        return false;
    }
    return true;
}

}  // namespace

ProbeSystem::ProbeSystem() {
    if (!startWinsock()) {
        return;
    }
    ++started_;
    // S_FALSE (COM already up on this thread) counts too and is undone the same way.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return;
    }
    ++started_;
    if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) {
        return;
    }
    ++started_;
}

ProbeSystem::~ProbeSystem() {
    if (started_ >= 3) {
        MFShutdown();
    }
    if (started_ >= 2) {
        CoUninitialize();
    }
    if (started_ >= 1) {
        WSACleanup();
    }
}

}  // namespace lumora::host
