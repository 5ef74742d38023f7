// Conversion between a project file (gzip- or zlib-compressed XML) and the plain XML the reader
// works on. Paths are UTF-8. Each result is written to a temporary file beside the target and
// renamed over it only after a complete, checked write; a failed conversion leaves no partial
// output behind and the previous file, if any, untouched.
#pragma once

#include "core/QvResult.h"
#include "core/qvUtf8String.h"

// Inflates the project file (gzip or zlib framing, detected automatically) into the XML file.
// A gzip file made of several members gives all of them, one after the other, as gzip -dc does.
// Errors: "Can not open PrProj file : <path>", "PrProj File Input seems not to be a good archive
// file : <path>" (also for damaged or truncated data), "PrProj XML ends before its end : <path>"
// (the XML does not close its root element: a project cut short before it was compressed),
// "Can not write XML file : <path>".
QvResult convertPrprojToXML(const qvUtf8String& prprojPath, const qvUtf8String& xmlPath);

// Compresses the XML file into the project file in gzip format.
// Errors: "Error when convertingXML to Prproj - Impossible to open the in stream" / "... to open
// the out stream" / "... to read the in stream" / "... to write the out stream".
QvResult convertXMLToPrproj(const qvUtf8String& xmlPath, const qvUtf8String& prprojPath);
