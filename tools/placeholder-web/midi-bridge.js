// Stands in for the web MIDI bridge script when the interface is not embedded.
