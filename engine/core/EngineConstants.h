#pragma once
// Values that the engine's files, streams and peers depend on and that are ours
// to choose. Each is chosen once, here, and never changed: a stored table, a
// backup or a remote peer written with one value must stay readable.
