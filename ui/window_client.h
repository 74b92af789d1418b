// The plugins' side of the window: the window's library loaded from beside the plugin's
// binary when a host first opens a window (and kept until the plugin is unloaded), and one
// window of it, fed the values the form shares between its threads and the meters its
// processor stores, its user's changes handed to the form. Nothing here links X11 or cairo.
// Main thread only.
#pragma once
#include <cstdint>

#include "formats/handoff.h"
#include "ui/window_library.h"

namespace ui {

// What the form does with the user's changes: a gesture begins, moves a parameter (plain
// value) one or more times, and ends.
class FormEditor {
public:
  virtual void beginEdit(uint32_t id) = 0;
  virtual void performEdit(uint32_t id, double plain) = 0;
  virtual void endEdit(uint32_t id) = 0;

protected:
  ~FormEditor() = default;
};

class WindowClient {
public:
  WindowClient(FormEditor& editor, const formats::SharedValues& values, formats::MeterLevels& meters);
  ~WindowClient();
  WindowClient(const WindowClient&) = delete;
  WindowClient& operator=(const WindowClient&) = delete;

  // Whether the library was found and made the window: without it, no other call does anything.
  bool ok() const { return window != nullptr; }

  // As FormWindow's (ui/form_window.h).
  void setScale(double scale);
  bool open(unsigned long parent);
  void close();
  bool isOpen() const;
  void idle();
  void size(uint32_t& width, uint32_t& height) const;
  void adjust(uint32_t& width, uint32_t& height) const;
  void resize(uint32_t width, uint32_t height);
  bool show(bool visible);

private:
  static double value(void* context, uint32_t id);
  static float meter(void* context, uint32_t meter);
  static void watch(void* context, int32_t on);
  static void edit(void* context, uint32_t kind, uint32_t id, double plain);

  FormEditor& editor;
  const formats::SharedValues& values;
  formats::MeterLevels& meters;
  OmbreluneWindowHost host;
  const OmbreluneWindowCalls* calls = nullptr;
  void* window = nullptr;
};

} // namespace ui
