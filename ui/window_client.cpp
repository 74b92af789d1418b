/*
 * Loads the window's shared library when the first WindowClient is made and forwards each window
 * call through the function table it returns. One static Library holds the handle and the table
 * for the whole binary; each client owns one window, created in its constructor and destroyed in
 * its destructor. Calls come back from the window through the static functions stored in host,
 * which cast context to the client and reach the form's values, meters and editor. If loading or
 * create fails, window stays null, and each call does nothing or returns false.
 */
#include "ui/window_client.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace ui {
namespace {

// The library beside this binary, loaded once, unloaded with it.
class Library {
public:
  const OmbreluneWindowCalls* calls() {
    if (!tried) load();
    return found;
  }
  ~Library() {
    if (handle != nullptr) dlclose(handle);
  }

private:
  // tried is set before anything can fail, so a failed load is not repeated; found stays null
  // then.
  void load() {
    tried = true;
    Dl_info self{};
    // marker lies in this binary, so dladdr gives the plugin's path and not the host program's.
    // From /a/b/p.so the part up to the last slash, /a/b/, is kept and the library's name added.
    if (dladdr(reinterpret_cast<void*>(&marker), &self) == 0 || self.dli_fname == nullptr) return;
    std::string path = self.dli_fname;
    const size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + OMBRELUNE_WINDOW_LIBRARY;
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    auto entry = reinterpret_cast<OmbreluneWindowEntry>(dlsym(handle, OMBRELUNE_WINDOW_ENTRY));
    const OmbreluneWindowCalls* c = entry != nullptr ? entry(OMBRELUNE_WINDOW_VERSION) : nullptr;
    // A table of another version or too short is refused, as calls through it could read past its
    // end.
    if (c != nullptr && c->version == OMBRELUNE_WINDOW_VERSION && c->bytes >= sizeof(OmbreluneWindowCalls)) found = c;
  }
  static void marker() {}

  bool tried = false;
  void* handle = nullptr;
  const OmbreluneWindowCalls* found = nullptr;
};

Library library;

} // namespace

WindowClient::WindowClient(FormEditor& e, const formats::SharedValues& v, formats::MeterLevels& m)
    : editor(e), values(v), meters(m), host{this, value, meter, watch, edit} {
  // create is given the address of the host member, so the client must not move while its window
  // lives.
  calls = library.calls();
  if (calls != nullptr) window = calls->create(&host);
}

WindowClient::~WindowClient() {
  if (window != nullptr) calls->destroy(window);
}

void WindowClient::setScale(double scale) {
  if (window != nullptr) calls->setScale(window, scale);
}
bool WindowClient::open(unsigned long parent) { return window != nullptr && calls->open(window, parent) != 0; }
void WindowClient::close() {
  if (window != nullptr) calls->close(window);
}
bool WindowClient::isOpen() const { return window != nullptr && calls->isOpen(window) != 0; }
void WindowClient::idle() {
  if (window != nullptr) calls->idle(window);
}
void WindowClient::size(uint32_t& width, uint32_t& height) const {
  if (window != nullptr) calls->size(window, &width, &height);
}
void WindowClient::adjust(uint32_t& width, uint32_t& height) const {
  if (window != nullptr) calls->adjust(window, &width, &height);
}
void WindowClient::resize(uint32_t width, uint32_t height) {
  if (window != nullptr) calls->resize(window, width, height);
}
bool WindowClient::show(bool visible) { return window != nullptr && calls->show(window, visible) != 0; }

double WindowClient::value(void* context, uint32_t id) {
  return id < formats::parameterCount ? static_cast<WindowClient*>(context)->values.get(id) : 0.0;
}
float WindowClient::meter(void* context, uint32_t m) {
  return m < 3 ? static_cast<WindowClient*>(context)->meters.level(static_cast<int>(m)) : -90.0f;
}
void WindowClient::watch(void* context, int32_t on) { static_cast<WindowClient*>(context)->meters.watch(on != 0); }
void WindowClient::edit(void* context, uint32_t kind, uint32_t id, double plain) {
  WindowClient* c = static_cast<WindowClient*>(context);
  // Ids index arrays further on, so one out of range is dropped here.
  if (id >= formats::parameterCount) return;
  if (kind == OMBRELUNE_EDIT_BEGIN) c->editor.beginEdit(id);
  else if (kind == OMBRELUNE_EDIT_VALUE) c->editor.performEdit(id, plain);
  else if (kind == OMBRELUNE_EDIT_END) c->editor.endEdit(id);
}

} // namespace ui
