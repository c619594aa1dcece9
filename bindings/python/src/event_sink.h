// Events: a Python object or callable as the sink of a connection point.
#ifndef ORVANE_PY_EVENT_SINK_H
#define ORVANE_PY_EVENT_SINK_H

#include "common.h"

namespace orvane {

// Readies the Connection type and adds it to module.
bool InitEventTypes(PyObject* module);

// True while a Python sink exists: a source may then call into Python from
// another thread during any call, so calls release the GIL.
bool SinksConnected();

// _source_iid(obj) -> "{IID}" of the object's (first) connection point.
PyObject* SourceIid(PyObject* self, PyObject* obj);
// _advise(obj, iid, sink, names) -> Connection. names maps dispids to event
// names (a dict, or None).
PyObject* Advise(PyObject* self, PyObject* args);

}  // namespace orvane

#endif  // ORVANE_PY_EVENT_SINK_H
