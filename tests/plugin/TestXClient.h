#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace bk::test
{
// An X client of the test's own, on a connection of its own (as a plug-in's
// window has one): one plain window it can resize, and a close request it
// can send to another client's window as a window manager would. Xlib is
// loaded at run time, as JUCE loads it.
class TestXClient
{
public:
    TestXClient();
    ~TestXClient();

    // False without libX11 or a display.
    bool connected() const noexcept;

    // The window, made at the first call with the given size.
    unsigned long window (int width, int height);
    void resize (int width, int height);
    // The window's size as the server has it: {width, height}.
    std::pair<int, int> size() const;
    // Asks the owner of `other` to close it (WM_DELETE_WINDOW).
    void askToClose (unsigned long other);
    // Destroys another client's window, as a tool (xdotool windowclose) or a
    // compositor that crashed does, and waits until the server has.
    void destroy (unsigned long other);
    // Sends what is queued and waits until the server has handled it.
    void sync() const;

    // Has the server keep what another client's top-level window `other`
    // and the windows in it show in a picture of its own, whatever covers
    // the window on the screen (tests share one display), and asks each of
    // them to draw itself again into it. False without the Composite
    // extension (or libXcomposite).
    bool keepContents (unsigned long other);
    // What `other` shows, as 0xRRGGBB row by row; empty when it cannot be read.
    struct Pixels
    {
        int width = 0, height = 0;
        std::vector<std::uint32_t> rgb;
        std::uint32_t at (int x, int y) const { return rgb[(size_t) (y * width + x)]; }
    };
    Pixels pixels (unsigned long other) const;

    TestXClient (const TestXClient&) = delete;
    TestXClient& operator= (const TestXClient&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace bk::test
