# Sources of startup for the ARM image build.
