// Long work on the GUI thread. Before it starts, the screen is brought up to
// date: a dialog that has just closed is gone and the windows it covered are
// repainted. During it, the wait cursor shows over every window.
#pragma once

class QWidget;

namespace vx::ui {

// Makes the window system catch up with what the program asked of it (hidden
// windows unmapped, exposed windows repainted), without taking user input.
// With a window, that window is repainted at once as well.
void FlushScreen(QWidget* window = nullptr);

// The wait cursor for the life of the object (nested objects are counted by
// the application's cursor stack). The screen is flushed first, so the
// cursor and the windows are up to date while the work runs.
class TBusyCursor {
public:
    explicit TBusyCursor(QWidget* window = nullptr);
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Keeps the buffers of pictures that were let go in the process's heap, up to
// the size of a few large pictures, for the next picture to reuse: a fresh
// picture buffer would otherwise be mapped anew and its every page faulted
// in and cleared, a third of the time of opening a 24-megapixel photo.
void KeepPictureMemory();

}  // namespace vx::ui
