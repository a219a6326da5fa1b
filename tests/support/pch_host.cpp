// Carries the precompiled header the tests share; nothing links this unit.
