# whisper.cpp is added here once scripts/whisper-prepare has assembled it.
