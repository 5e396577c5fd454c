# Sources of runtime for the ARM image build.
