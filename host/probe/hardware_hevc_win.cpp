#include "host/probe/hardware_hevc.h"

#include <mfapi.h>
#include <mftransform.h>
#include <objbase.h>
#include <windows.h>

namespace lumora::host {

// The best-ranked HEVC video encoder transform decides: a hardware one carries the URL of
// its device, a software one none.
bool hasHardwareHevcEncoder() {
    const MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, MFVideoFormat_HEVC};
    IMFActivate** found = nullptr;
    UINT32 count = 0;
    const UINT32 flags = MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE |
                         MFT_ENUM_FLAG_SORTANDFILTER;
    if (FAILED(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, flags, nullptr, &output, &found, &count))) {
        return false;
    }
    bool hardware = false;
    if (count > 0) {
        UINT32 length = 0;
        hardware = SUCCEEDED(found[0]->GetStringLength(MFT_ENUM_HARDWARE_URL_Attribute, &length)) &&
                   length > 0;
    }
    for (UINT32 i = 0; i < count; ++i) {
        found[i]->Release();
    }
    CoTaskMemFree(found);
    return hardware;
}

}  // namespace lumora::host
