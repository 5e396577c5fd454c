# Sources of decompressor for the ARM image build.
