#pragma once

// A host's URID map for tests that play an LV2 host: each URI its number, from 1, in order of asking.

#include <lv2/urid/urid.h>

#include <string>
#include <vector>

struct UridMap
{
    std::vector<std::string> uris;
    LV2_URID_Map feature{ this,
                          [](LV2_URID_Map_Handle handle, const char* uri) -> LV2_URID
                          {
                              auto& self = *static_cast<UridMap*>(handle);
                              for (size_t i = 0; i < self.uris.size(); ++i)
                                  if (self.uris[i] == uri)
                                      return (LV2_URID) i + 1;
                              self.uris.emplace_back(uri);
                              return (LV2_URID) self.uris.size();
                          } };
    LV2_URID operator()(const char* uri) { return feature.map(feature.handle, uri); }
};
