// Addresses that belong to whoever ships this build, kept together so that a build changes them here.

/** The placeholder of the work e-mail field. */
export const EXAMPLE_WORK_ADDRESS = "you@company.com";

/** The data-protection contact named wherever a person's rights are explained. */
export const PRIVACY_CONTACT = "dpo@halvoit.com";

/** Where a grievance under India's data protection law goes. */
export const GRIEVANCE_CONTACT = "grievance@halvoit.com";
