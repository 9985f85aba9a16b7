# The Windows system libraries each library's Win32 files link. The real Windows build and
# the Windows test build (tests/win) both take them from here, so what runs under wine
# links exactly what the library lists. A library not named here needs kernel32 alone.
# Known folders (their ids are in uuid), the shell, input and windows, the registry.
set(LUMORA_WIN_LIBS_platform shell32 ole32 uuid user32 advapi32)
# Media Foundation recordings, the probe's start-up and HEVC check, the dark title bar.
set(LUMORA_WIN_LIBS_host mfplat mfreadwrite mfuuid ole32 ws2_32 dwmapi)
