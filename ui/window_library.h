// The binary interface between the VST3 and CLAP plugins and the window's library
// (Ombrelune-Arc2-window.so, beside each plugin's binary), which the plugins load only when a
// host opens their window: the plugins link nothing of X11 or cairo, and work the same where
// neither is installed. Plain C records and functions; every call on the host's main thread.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// What the window asks of the plugin.
struct OmbreluneWindowHost {
  void* context;
  double (*value)(void* context, uint32_t id);  // a parameter's plain value, by the formats' id
  float (*meter)(void* context, uint32_t meter); // dBFS: 0 Input, 1 Out Left, 2 Out Right
  void (*watch)(void* context, int32_t on);      // the meters are read from now on, or no longer
  void (*edit)(void* context, uint32_t kind, uint32_t id, double plain); // kind: OMBRELUNE_EDIT_*
};
enum { OMBRELUNE_EDIT_BEGIN = 0, OMBRELUNE_EDIT_VALUE = 1, OMBRELUNE_EDIT_END = 2 };

// What the library gives: one window per create, sized in device pixels.
struct OmbreluneWindowCalls {
  uint32_t version; // OMBRELUNE_WINDOW_VERSION
  uint32_t bytes;   // sizeof(OmbreluneWindowCalls)
  void* (*create)(const OmbreluneWindowHost* host); // host outlives the window; null on failure
  void (*destroy)(void* window);
  void (*setScale)(void* window, double scale);
  int32_t (*open)(void* window, uint64_t parent); // 1 once shown in the X11 window parent
  void (*close)(void* window);                     // out of its parent; it may open again
  int32_t (*isOpen)(void* window);
  void (*idle)(void* window);
  void (*size)(void* window, uint32_t* width, uint32_t* height);
  void (*adjust)(void* window, uint32_t* width, uint32_t* height);
  void (*resize)(void* window, uint32_t width, uint32_t height);
  int32_t (*show)(void* window, int32_t visible);
};

#define OMBRELUNE_WINDOW_VERSION 1u
#define OMBRELUNE_WINDOW_ENTRY "ombrelune_window_calls"
#define OMBRELUNE_WINDOW_LIBRARY "Ombrelune-Arc2-window.so"
typedef const OmbreluneWindowCalls* (*OmbreluneWindowEntry)(uint32_t version);

} // extern "C"

static_assert(sizeof(OmbreluneWindowHost) == 5 * sizeof(void*));
static_assert(offsetof(OmbreluneWindowHost, edit) == 4 * sizeof(void*));
static_assert(sizeof(OmbreluneWindowCalls) == 8 + 11 * sizeof(void*));
static_assert(offsetof(OmbreluneWindowCalls, create) == 8);
static_assert(offsetof(OmbreluneWindowCalls, show) == 8 + 10 * sizeof(void*));
