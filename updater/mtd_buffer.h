// The kernel call behind UPDTMtdBufferAlloc/Free, replaceable so that the
// kernel's refusals can be exercised on machines without the call.
#pragma once

using MtdBufferCall = long (*)(int fAlloc);

// Installs call (null restores the kernel's); returns the previous one.
MtdBufferCall UPDTSetMtdBufferCall(MtdBufferCall call);
