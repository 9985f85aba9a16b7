#pragma once
// How many CPUs this process may run on (its affinity, as taskset or a container sets it),
// for sizing worker threads; at least 1.

namespace lumora::rtc::gst {

int usableCpus();

}  // namespace lumora::rtc::gst
