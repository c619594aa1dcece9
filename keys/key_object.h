// KeyObject: what the three key classes (ov_c_RSAKey, ov_c_DSAKey,
// ov_c_DHKey) are built on besides their key structure: the object base
// with error info and one connection point, for the class's events
// interface, through which generation progress reaches the connected sinks.
#ifndef OV_KEYS_KEY_OBJECT_H
#define OV_KEYS_KEY_OBJECT_H

#include "OrvaneLib.h"
#include "frame/com_object.h"
#include "frame/connection_point.h"
#include "keys/generation_progress.h"

namespace ov {

// Class is the key class, Interface its main interface and events_iid its
// events interface (whose member 1 is KeyGenerationProgress); Extra are
// further interfaces the class implements (IOvSharedKey).
template <class Class, class Interface, const IID& events_iid, class... Extra>
class KeyObject
    : public ComObject<Class, RefCounting::kAtomic, Interface, ISupportErrorInfo, IConnectionPointContainer, Extra...>,
      public GenerationProgressSink {
 public:
  // IConnectionPointContainer: the one connection point, for events_iid.
  OV_SINGLE_CONNECTION_POINT_CONTAINER(events_)

  // GenerationProgressSink: delivers one event to the connected sinks.
  void FireKeyGenerationProgress(LONG step) override { events_.Fire(1, step); }

 private:
  ConnectionPoint events_{this, events_iid};
};

}  // namespace ov

#endif  // OV_KEYS_KEY_OBJECT_H
