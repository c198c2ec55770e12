import { defineConfig } from "vitest/config";

// Local dates and times in the records follow the clinic's zone; the tests
// pin it so that they mean the same on every machine.
process.env.TZ = "America/Sao_Paulo";

export default defineConfig({
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "construcao/**/*.test.ts"],
    // Several suites run real crypto, Python peers or a model: on a busy two-core machine they
    // outgrow the default five seconds without anything being wrong. A hang still fails.
    testTimeout: 30_000,
  },
});
