#pragma once
/// Makes the next close of one descriptor fail, in test programs linked with
/// kestrova::failing_close (which routes every close of the program's own code
/// through here).
///
///   failNextCloseOf(listenerDescriptor);
///   listener.close(error);  // error: EIO; the descriptor is closed all the same
///
/// The descriptor is really closed, by its owner's call, so its number cannot
/// be reused before that call as it could be if the test closed it itself.
/// Thread-safety: safe from any thread.

/// The next close of `descriptor` closes it and reports EIO.
void failNextCloseOf(int descriptor);
