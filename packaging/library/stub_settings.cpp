// Temporary stub of the build settings, until lib/ provides them.
