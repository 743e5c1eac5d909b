#pragma once

#include <memory>

// GStreamer's own declarations of these types, repeated so that this header needs no GStreamer
// include; the struct tags are GStreamer's names.
// NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _GstSample GstSample;
typedef struct _GstElement GstElement;
// NOLINTEND(bugprone-reserved-identifier)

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

// Takes a new element, sinking its floating reference: the owner holds a full one, and a bin that
// the element is added to takes its own. Null stays null.
GstPointer<GstElement> ownElement(GstElement* element);
// A new element of `factory`. Throws std::runtime_error naming the element when GStreamer has none.
GstPointer<GstElement> makeElement(const char* factory);

} // namespace skyloupe
