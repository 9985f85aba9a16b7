#pragma once
// Owning handles for GStreamer objects, so every early return unrefs what it took.

#include <memory>

#include <gst/gst.h>

namespace lumora::rtc::gst {

struct ObjectUnref {
    void operator()(gpointer p) const {
        if (p)
            gst_object_unref(p);
    }
};
struct CapsUnref {
    void operator()(GstCaps* c) const {
        if (c)
            gst_caps_unref(c);
    }
};
struct StructureFree {
    void operator()(GstStructure* s) const {
        if (s)
            gst_structure_free(s);
    }
};
struct SampleUnref {
    void operator()(GstSample* s) const {
        if (s)
            gst_sample_unref(s);
    }
};

template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using ElementPtr = ObjectPtr<GstElement>;
using PadPtr = ObjectPtr<GstPad>;
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using StructurePtr = std::unique_ptr<GstStructure, StructureFree>;
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;

// gst_init once per process (any thread).
void ensureGstInitialized();

}  // namespace lumora::rtc::gst
