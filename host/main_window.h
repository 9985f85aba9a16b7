#pragma once
// The program's one top-level window: titled "Lumora" (the device finds it by that title
// and changes it while the specialist records), 1280 x 800 logical pixels at (10, 10),
// holding the application's screens. Its frame follows the program's theme.

#include <QWidget>
#include <cstdint>

namespace lumora::host {

class MainWindow final : public QWidget {
    Q_OBJECT
public:
    // content: the application's root screen; the window takes it over.
    explicit MainWindow(QWidget* content);

    // The native handle, 0 before the window is shown.
    std::uintptr_t nativeHandle() const { return handle_; }
    // Brings the window to the front: restored, raised, focused.
    void bringToFront();
    void setDarkFrame(bool dark);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::uintptr_t handle_ = 0;
    bool dark_ = false;
};

}  // namespace lumora::host
