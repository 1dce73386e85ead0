int machine_placeholder_;
