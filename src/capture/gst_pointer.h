#pragma once

#include <memory>

// GStreamer's own declaration of the sample type, repeated so that this header needs no GStreamer
// include; the struct tag is GStreamer's name.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
typedef struct _GstSample GstSample;

namespace skyloupe {

// Gives back one reference of a GStreamer object.
struct GstObjectUnref {
    void operator()(void* object) const;
};
// Gives back one reference of a sample.
struct GstSampleUnref {
    void operator()(GstSample* sample) const;
};

// Owns one reference of a GStreamer object (an element, pad, bus, device), as a unique_ptr owns
// its object. A new object's floating reference is sunk before it is handed to one.
template <typename T> using GstPointer = std::unique_ptr<T, GstObjectUnref>;
using GstSamplePointer = std::unique_ptr<GstSample, GstSampleUnref>;

} // namespace skyloupe
