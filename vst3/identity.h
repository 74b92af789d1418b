// What a VST3 host files the plugin under: its class id (never to change, or saved sessions
// lose it), names and category. moduleinfo.json.in repeats them for hosts that read the
// bundle without loading it; the tests hold the two together.
#pragma once
#include "travesty/base.h"

namespace identity {

// "OmbreluneArc2DAW" in ASCII.
static constexpr const v3_tuid classId = V3_ID(0x4F6D6272, 0x656C756E, 0x65417263, 0x32444157);
constexpr const char* name = "Ombrelune-Arc2";
constexpr const char* vendor = "Ombrelune";
constexpr const char* url = "https://ombrelune.example.org/";
constexpr const char* email = "modules@ombrelune.example.org";
constexpr const char* subCategories = "Fx|Distortion";
constexpr const char* formatVersion = "VST 3.7.0";

} // namespace identity
