// Compiled by the layer tests with one layer's include root: VX_PROBE_HEADER
// names a header of that layer (must compile) or of a higher one (must not).
#include VX_PROBE_HEADER

int vx_layer_probe_anchor() { return 0; }
