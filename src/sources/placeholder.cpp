// Placeholder until the subsystem's first sources land; remove then.
